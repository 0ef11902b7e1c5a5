export default {
  title: "類似ファイル"
};
