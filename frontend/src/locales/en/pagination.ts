export default {
  pageSize: "Items per page",
  page: "page",
  total: "{{count}} total"
};
