export default {
  title: "ファイルクリーナー"
};
