export default {
  title: "Ajuda"
};
