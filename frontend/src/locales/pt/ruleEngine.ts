export default {
  title: "Mecanismo de regras"
};
