export default {
  cancel: "取消",
  multiDirPlaceholder: "每行一个路径",
  selectAll: "全选",
  title: "磁盘信息"
};
