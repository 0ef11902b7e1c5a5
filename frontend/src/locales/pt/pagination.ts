export default {
  pageSize: "Itens por página",
  page: "página",
  total: "{{count}} no total"
};
