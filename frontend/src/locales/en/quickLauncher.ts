export default {
  title: "Quick Launcher"
};
