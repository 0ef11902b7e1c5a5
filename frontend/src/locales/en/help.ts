export default {
  title: "Help"
};
