export default {
  title: "ディスク情報"
};
