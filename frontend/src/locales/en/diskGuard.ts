export default {
  title: "Disk Info"
};
