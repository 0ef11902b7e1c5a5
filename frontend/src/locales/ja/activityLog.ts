export default {
  title: "アクティビティログ"
};
