export default {
  selectAll: "Seleccionar todo",
  title: "Motor de reglas",
  watching: "Vigilando"
};
