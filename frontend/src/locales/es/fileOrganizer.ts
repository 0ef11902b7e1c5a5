export default {
  title: "Organizador de archivos"
};
