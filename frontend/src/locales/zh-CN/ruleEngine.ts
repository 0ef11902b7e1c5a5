export default {
  title: "规则引擎"
};
