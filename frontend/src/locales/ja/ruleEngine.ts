export default {
  title: "ルールエンジン"
};
