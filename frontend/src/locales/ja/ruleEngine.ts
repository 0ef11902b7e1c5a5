export default {
  selectAll: "すべて選択",
  title: "ルールエンジン",
  watching: "監視中"
};
