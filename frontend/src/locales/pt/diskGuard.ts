export default {
  cancel: "Cancelar",
  multiDirPlaceholder: "Um caminho por linha",
  selectAll: "Selecionar tudo",
  title: "Informações do disco"
};
