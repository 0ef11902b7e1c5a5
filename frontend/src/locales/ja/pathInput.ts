export default {
  browse: "参照",
  placeholder: "1 行に 1 つのパス"
};
