export default {
  title: "ヘルプ"
};
