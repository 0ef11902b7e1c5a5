export default {
  title: "Similar Files"
};
