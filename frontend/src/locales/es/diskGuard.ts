export default {
  selectAll: "Seleccionar todo",
  title: "Información del disco"
};
