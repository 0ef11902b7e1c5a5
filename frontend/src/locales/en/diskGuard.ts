export default {
  cancel: "Cancel",
  multiDirPlaceholder: "One path per line",
  selectAll: "Select All",
  title: "Disk Info"
};
