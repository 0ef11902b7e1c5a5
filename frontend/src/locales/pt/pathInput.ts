export default {
  browse: "Procurar",
  placeholder: "Um caminho por linha"
};
