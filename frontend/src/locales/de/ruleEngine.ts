export default {
  title: "Regel-Engine"
};
