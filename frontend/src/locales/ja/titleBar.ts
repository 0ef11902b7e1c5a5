export default {
  close: "閉じる",
  maximize: "最大化",
  minimize: "最小化"
};
