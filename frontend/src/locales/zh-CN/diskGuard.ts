export default {
  selectAll: "全选",
  title: "磁盘信息"
};
