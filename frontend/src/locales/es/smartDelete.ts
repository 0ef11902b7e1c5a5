export default {
  title: "Archivos similares"
};
