export default {
  selectAll: "全选",
  title: "规则引擎",
  watching: "监控中"
};
