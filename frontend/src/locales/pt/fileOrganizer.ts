export default {
  title: "Organizador de arquivos"
};
