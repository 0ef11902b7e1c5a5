export default {
  page: "页",
  total: "共 {{count}} 条"
};
