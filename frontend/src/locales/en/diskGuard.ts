export default {
  selectAll: "Select All",
  title: "Disk Info"
};
