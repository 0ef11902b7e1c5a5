export default {
  pageSize: "Elementos por página",
  page: "página",
  total: "{{count}} en total"
};
