export default {
  page: "page",
  total: "{{count}} total"
};
