export default {
  title: "File Cleaner",
  deleting: "Deleting..."
};
