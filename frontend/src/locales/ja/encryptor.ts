export default {
  title: "ファイル暗号化"
};
