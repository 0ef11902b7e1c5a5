export default {
  title: "ファイル整理"
};
