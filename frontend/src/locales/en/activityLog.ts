export default {
  title: "Activity Log"
};
