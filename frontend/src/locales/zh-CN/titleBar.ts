export default {
  close: "关闭",
  maximize: "最大化",
  minimize: "最小化"
};
