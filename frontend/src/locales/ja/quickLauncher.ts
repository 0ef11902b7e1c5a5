export default {
  title: "クイックランチャー"
};
