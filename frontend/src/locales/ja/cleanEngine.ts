export default {
  title: "ファイルクリーナー",
  deleting: "削除中..."
};
