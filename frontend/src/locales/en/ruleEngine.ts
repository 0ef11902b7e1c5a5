export default {
  selectAll: "Select All",
  title: "Rule Engine",
  watching: "Watching"
};
