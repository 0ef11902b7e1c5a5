export default {
  page: "página",
  total: "{{count}} no total"
};
