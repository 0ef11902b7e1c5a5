export default {
  pageSize: "每页条数",
  page: "页",
  total: "共 {{count}} 条"
};
