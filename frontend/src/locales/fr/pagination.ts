export default {
  pageSize: "Éléments par page",
  page: "page",
  total: "{{count}} au total"
};
