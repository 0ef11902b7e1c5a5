export default {
  title: "File Cleaner"
};
