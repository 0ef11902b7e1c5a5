export default {
  title: "Rule Engine"
};
