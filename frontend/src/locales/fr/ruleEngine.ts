export default {
  selectAll: "Tout sélectionner",
  title: "Moteur de règles",
  watching: "Surveillance"
};
