export default {
  title: "磁盘信息"
};
