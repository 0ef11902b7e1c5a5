export default {
  selectAll: "Selecionar tudo",
  title: "Mecanismo de regras",
  watching: "Monitorando"
};
