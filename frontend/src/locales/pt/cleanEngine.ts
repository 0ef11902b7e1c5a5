export default {
  title: "Limpador de arquivos",
  deleting: "Excluindo..."
};
