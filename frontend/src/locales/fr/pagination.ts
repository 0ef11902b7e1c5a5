export default {
  page: "page",
  total: "{{count}} au total"
};
