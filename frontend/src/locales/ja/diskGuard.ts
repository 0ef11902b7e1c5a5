export default {
  cancel: "キャンセル",
  multiDirPlaceholder: "1 行に 1 つのパス",
  selectAll: "すべて選択",
  title: "ディスク情報"
};
