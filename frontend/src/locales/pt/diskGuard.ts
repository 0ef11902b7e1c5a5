export default {
  selectAll: "Selecionar tudo",
  title: "Informações do disco"
};
