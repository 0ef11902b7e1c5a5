export default {
  title: "Limpador de arquivos"
};
