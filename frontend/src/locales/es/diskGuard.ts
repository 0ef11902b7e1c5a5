export default {
  cancel: "Cancelar",
  multiDirPlaceholder: "Una ruta por línea",
  selectAll: "Seleccionar todo",
  title: "Información del disco"
};
