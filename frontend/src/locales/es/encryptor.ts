export default {
  title: "Cifrador de archivos"
};
