export default {
  title: "Criptografador de arquivos"
};
