export default {
  selectAll: "すべて選択",
  title: "ディスク情報"
};
