export default {
  page: "página",
  total: "{{count}} en total"
};
