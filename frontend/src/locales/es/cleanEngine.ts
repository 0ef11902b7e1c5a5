export default {
  title: "Limpiador de archivos",
  deleting: "Eliminando..."
};
