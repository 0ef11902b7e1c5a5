export default {
  title: "Limpiador de archivos"
};
