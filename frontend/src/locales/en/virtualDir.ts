export default {
  title: "Virtual Directories"
};
